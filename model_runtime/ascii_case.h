#pragma once

// Letter case as the "C" locale has it: only A-Z and a-z are each other's capitals. Names and
// file types are folded this way so that they mean the same under every locale (the C library's
// Turkish one pairs "i" with a dotted capital and "I" with a dotless small letter, and turns
// "DIRECT" into "dIrect").

#include <string>

namespace nam
{
/** c with A-Z made a-z; any other character (or byte of a UTF-8 sequence) unchanged. */
constexpr char32_t ascii_lower (char32_t c) noexcept
{
    return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

/** c with a-z made A-Z; any other character (or byte of a UTF-8 sequence) unchanged. */
constexpr char32_t ascii_upper (char32_t c) noexcept
{
    return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c;
}

/** The text (UTF-8 or any ASCII-based bytes) with A-Z made a-z. */
inline std::string ascii_lower_case (std::string text)
{
    for (char& c : text)
        c = static_cast<char> (ascii_lower (static_cast<unsigned char> (c)));
    return text;
}

/** The text (UTF-8 or any ASCII-based bytes) with a-z made A-Z. */
inline std::string ascii_upper_case (std::string text)
{
    for (char& c : text)
        c = static_cast<char> (ascii_upper (static_cast<unsigned char> (c)));
    return text;
}
} // namespace nam
