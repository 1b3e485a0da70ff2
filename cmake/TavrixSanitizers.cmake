# Checking builds. TAVRIX_SANITIZE=address: AddressSanitizer with UndefinedBehaviorSanitizer, every
# report fatal. TAVRIX_SANITIZE=thread: ThreadSanitizer. The run-time options and the suppression
# files live in tests/sanitizers/ and are set by scripts/test.
set(TAVRIX_SANITIZE "" CACHE STRING "Sanitizer for a checking build: address (with undefined) or thread")
set_property(CACHE TAVRIX_SANITIZE PROPERTY STRINGS "" address thread)

if(TAVRIX_SANITIZE STREQUAL "address")
  set(_tavrix_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(TAVRIX_SANITIZE STREQUAL "thread")
  set(_tavrix_sanitize_flags -fsanitize=thread)
elseif(TAVRIX_SANITIZE)
  message(FATAL_ERROR "TAVRIX_SANITIZE must be empty, address or thread (got '${TAVRIX_SANITIZE}')")
endif()

if(TAVRIX_SANITIZE)
  add_compile_options(${_tavrix_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${_tavrix_sanitize_flags})
endif()
