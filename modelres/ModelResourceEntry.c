/* The one entry of a model resource library, exported as registerResources and
 * as unregisterResources: the tracking library hands it Qt's resource
 * registration function to register the library's tables, and the
 * unregistration function to take them back.
 *
 * The tables (tree, names and data of each, in the library's order) come from
 * the assembler source that pk-modelpack writes. Written in C so that the
 * library needs no C++ runtime and holds nothing that would keep it from being
 * unloaded. Reentrant: it only reads constant data. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef bool (*ResourceRegistrationFunction)(int, const unsigned char*, const unsigned char*,
                                             const unsigned char*);

struct ModelResourceTable
{
  const unsigned char* tree;
  const unsigned char* names;
  const unsigned char* data;
};

extern const struct ModelResourceTable pk_model_resource_tables[]
    __attribute__((visibility("hidden")));
extern const uint32_t pk_model_resource_table_count __attribute__((visibility("hidden")));

/* The tables are format version 1; the function's answer for each is ignored. */
__attribute__((visibility("default"))) int registerResources(ResourceRegistrationFunction f)
{
  if (f == NULL)
    return 1;
  for (uint32_t i = 0; i < pk_model_resource_table_count; ++i) {
    const struct ModelResourceTable* t = &pk_model_resource_tables[i];
    (void)f(1, t->tree, t->names, t->data);
  }
  return 1;
}

/* The loader's tests build a library without the second name
 * (PK_MODELRES_REGISTER_ONLY), which the loader must refuse. */
#ifndef PK_MODELRES_REGISTER_ONLY
__attribute__((visibility("default"), alias("registerResources"))) int
unregisterResources(ResourceRegistrationFunction f);
#endif
