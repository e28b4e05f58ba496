# Instruction sets per source file.
#
# The library is built for the target's baseline: on 32-bit x86 that means no SSE2 anywhere,
# and the portable routines and the processor dispatch must stay that way.  Accelerated
# routines live in files named after their instruction set and only those files are compiled
# with it:
#   *_sse2.cpp   SSE2   (ZULDEC_HAVE_SSE2 is defined for every target when they are built)
#   *_avx2.cpp   AVX2   (ZULDEC_HAVE_AVX2)
# The dispatch picks them at run time from the processor's features, so the same binary runs
# on a processor without them.  Code outside these files tests ZULDEC_HAVE_<SET> (never
# __SSE2__ or __AVX2__, which say what the baseline allows) before naming such a routine.
#
# ZULDEC_SIMD=OFF, or a target that is not x86, builds none of them: the files then compile
# to nothing and only the portable routines exist.
#
# WebAssembly (emscripten) is the exception: with ZULDEC_SIMD the whole library is built for
# SIMD128 and the SSE2 routines compile through emscripten's SSE2 headers, as on x86-64 where
# SSE2 is the baseline; the AVX2 ones are not built.  Bulk memory instructions, which every
# engine with SIMD128 has, do the copies and fills.  Without it, the module is scalar (the
# first WebAssembly release's instructions only).
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(CheckCXXCompilerFlag)

option(ZULDEC_SIMD "Build the accelerated routines (x86: SSE2, AVX2) chosen at run time" ON)

check_cxx_source_compiles("
#if !defined(__i386__) && !defined(__x86_64__) && !defined(_M_IX86) && !defined(_M_X64)
#error not x86
#endif
int main() { return 0; }" ZULDEC_TARGET_X86)

set(ZULDEC_INSTRUCTION_SETS "")
if(ZULDEC_SIMD AND EMSCRIPTEN)
  add_compile_options(-msimd128 -msse2 -mbulk-memory)
  set(ZULDEC_FLAGS_SSE2 "")
  list(APPEND ZULDEC_INSTRUCTION_SETS SSE2)
elseif(ZULDEC_SIMD AND ZULDEC_TARGET_X86)
  if(MSVC)
    # x64 has SSE2 as its baseline; 32-bit MSVC builds keep the portable routines only.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(ZULDEC_FLAGS_SSE2 "")
      set(ZULDEC_FLAGS_AVX2 /arch:AVX2)
      list(APPEND ZULDEC_INSTRUCTION_SETS SSE2 AVX2)
    endif()
  else()
    check_cxx_compiler_flag(-msse2 ZULDEC_COMPILER_SSE2)
    check_cxx_compiler_flag(-mavx2 ZULDEC_COMPILER_AVX2)
    if(ZULDEC_COMPILER_SSE2)
      set(ZULDEC_FLAGS_SSE2 -msse2)
      list(APPEND ZULDEC_INSTRUCTION_SETS SSE2)
      if(ZULDEC_COMPILER_AVX2)
        set(ZULDEC_FLAGS_AVX2 -mavx2)
        list(APPEND ZULDEC_INSTRUCTION_SETS AVX2)
      endif()
    endif()
  endif()
endif()

# Every target sees which sets are built (the tests and benchmarks exercise the routines
# only where they exist).
foreach(set ${ZULDEC_INSTRUCTION_SETS})
  add_compile_definitions(ZULDEC_HAVE_${set}=1)
endforeach()
message(STATUS "ZulDec accelerated routines: ${ZULDEC_INSTRUCTION_SETS}")

# Gives the files of target whose names end in _<set>.cpp the flags of their instruction set.
function(zuldec_instruction_set_flags target)
  get_target_property(sources ${target} SOURCES)
  foreach(set ${ZULDEC_INSTRUCTION_SETS})
    string(TOLOWER ${set} suffix)
    set(matching ${sources})
    list(FILTER matching INCLUDE REGEX "_${suffix}\\.cpp$")
    if(matching AND ZULDEC_FLAGS_${set})
      set_source_files_properties(${matching} TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "${ZULDEC_FLAGS_${set}}")
    endif()
  endforeach()
endfunction()
