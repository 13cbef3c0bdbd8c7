# Warnings, floating-point determinism and sanitizers for every target.
add_compile_options(-Wall -Wextra)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  add_compile_options(-Werror)
endif()

# Same floating-point results on every x86-64 machine: baseline SSE2, no fused
# multiply-add contraction, never -march=native.
add_compile_options(-ffp-contract=off)

# POSEKIT_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer (run the
# suite with scripts/test-sanitize). Every undefined-behaviour report ends the
# program, so a report cannot pass as a green test. The macro of the same name
# lets the few tests that cannot run under the sanitizers skip there alone.
if(POSEKIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(POSEKIT_SANITIZE=1)
endif()
