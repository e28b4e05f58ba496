# Windows: ZulDec.dll as hosts load it by name.
# - exports by undecorated name (src/api/ZulDec.def), import library libZulDec.dll.a;
# - a version resource with the project version;
# - only system DLLs imported: the C++ and GCC runtimes are linked in;
# - on 32 bits the functions accept a stack aligned to 4 bytes (hosts built by other
#   compilers keep no more than that), realigning it where the code needs more.
include_guard(GLOBAL)
enable_language(RC)

configure_file(${CMAKE_SOURCE_DIR}/src/api/zuldec.rc.in ${CMAKE_BINARY_DIR}/zuldec.rc @ONLY)
target_sources(zuldec PRIVATE ${CMAKE_BINARY_DIR}/zuldec.rc ${CMAKE_SOURCE_DIR}/src/api/ZulDec.def)
set_target_properties(zuldec PROPERTIES OUTPUT_NAME ZulDec PREFIX "" IMPORT_PREFIX "lib"
  IMPORT_SUFFIX ".dll.a")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_options(zuldec PRIVATE -static -static-libgcc -static-libstdc++)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(zuldec_objects PRIVATE -mincoming-stack-boundary=2)
  endif()
endif()
