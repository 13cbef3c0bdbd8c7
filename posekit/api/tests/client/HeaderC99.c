/* The public header as C99 sees it, with its values checked at compile time. */
#include "posekit/ov_api.h"

#include <stddef.h>

#define PK_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

PK_CHECK(ok_is_0, OV_API_RC_OK == 0);
PK_CHECK(push_failed_is_minus_17, OV_API_RC_PUSH_FAILED == -17);
PK_CHECK(not_initialized_is_minus_18, OV_API_RC_NOT_INITIALIZED == -18);
PK_CHECK(gpu_failed_is_minus_23, OV_API_RC_GPU_FAILED == -23);
PK_CHECK(return_code_is_32_bits, sizeof(ovReturnCode) == 4);
PK_CHECK(gray_8u_is_y800, OV_API_IMAGECODE_GRAY_8U == ('Y' | '8' << 8 | '0' << 16 | '0' << 24));
PK_CHECK(image_info_plane_addr_at_32, offsetof(ovImageInfo, plane_addr) == 32 || sizeof(void*) != 8);

/* Something to link, so that the object is part of the client program. */
int pk_header_c99_compiled(void);
int pk_header_c99_compiled(void) { return (int)sizeof(ovImageInfo); }
