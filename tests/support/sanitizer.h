// sanitizer.h - whether this build runs under AddressSanitizer, for the
// checks that cannot run there (address-space limits, which its shadow
// memory exceeds at once).
#pragma once

namespace zor_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

}  // namespace zor_test
