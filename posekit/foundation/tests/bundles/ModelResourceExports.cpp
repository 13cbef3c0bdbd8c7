// A model resource library for the resource bundle tests: the compiled resource
// tables of one .qrc and the registration exports (left out when
// PK_NO_REGISTRATION_EXPORTS is defined, to make a library that lacks them).
//
// The generated tables would register themselves with Qt when the library is
// loaded; here they are caught instead, so the exports are the only way in, as
// in a real model resource library.

using RegistrationFunction = bool (*)(int, const unsigned char*, const unsigned char*,
                                      const unsigned char*);

static int g_version = 0;
static const unsigned char* g_tree = nullptr;
static const unsigned char* g_names = nullptr;
static const unsigned char* g_data = nullptr;

// Global and static: the generated code redeclares them under the names below.
static bool keepTables(int version, const unsigned char* tree, const unsigned char* names,
                       const unsigned char* data)
{
  g_version = version;
  g_tree = tree;
  g_names = names;
  g_data = data;
  return true;
}

static bool dropTables(int, const unsigned char*, const unsigned char*, const unsigned char*)
{
  return true;
}

#define qRegisterResourceData keepTables
#define qUnregisterResourceData dropTables
#include PK_GENERATED_RESOURCES
#undef qRegisterResourceData
#undef qUnregisterResourceData

#ifndef PK_NO_REGISTRATION_EXPORTS
// One entry under both names, as the model resource libraries have it: it
// registers or unregisters, depending on the function it is handed.
extern "C" __attribute__((visibility("default"))) void registerResources(RegistrationFunction f)
{
  f(g_version, g_tree, g_names, g_data);
}

extern "C" __attribute__((visibility("default"), alias("registerResources"))) void
unregisterResources(RegistrationFunction f);
#endif
