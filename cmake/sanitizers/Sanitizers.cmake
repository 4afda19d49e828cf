# Sanitizer builds: TAVELO_SANITIZE = address (with UndefinedBehaviorSanitizer) or thread.
# Flags here; run-time options and suppressions in SanitizerDefaults.cpp, which is linked into
# every target created after this file is included.
if(TAVELO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(sanitizer_define TAVELO_SANITIZE_ADDRESS)
elseif(TAVELO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(sanitizer_define TAVELO_SANITIZE_THREAD)
elseif(NOT TAVELO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVELO_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(sanitizer_define)
  add_library(tavelo_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp)
  target_compile_definitions(tavelo_sanitizer_defaults PRIVATE ${sanitizer_define})
  link_libraries(tavelo_sanitizer_defaults)
endif()
