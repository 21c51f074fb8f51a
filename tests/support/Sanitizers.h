#pragma once

// TONEFALL_TEST_SANITIZED is 1 in a program built with AddressSanitizer or
// ThreadSanitizer: they own malloc and slow the code down. GCC says so with macros
// of its own, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TONEFALL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TONEFALL_TEST_SANITIZED 1
#endif
#endif
#ifndef TONEFALL_TEST_SANITIZED
#define TONEFALL_TEST_SANITIZED 0
#endif
