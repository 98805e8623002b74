#pragma once

#include <cstddef>

// True when the bytes are well-formed UTF-8: every sequence complete, continuation bytes where
// they belong, no overlong forms, no surrogates, nothing past U+10FFFF. Text from outside is
// checked with this before it becomes a string; the framework's own check lets a malformed
// continuation pass, and its string iteration can then step past the end of the text.
bool isWellFormedUtf8 (const char* text, size_t numBytes) noexcept;
