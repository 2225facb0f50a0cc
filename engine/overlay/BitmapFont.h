// The engine's own small bitmap font: 5 x 7 pixel glyphs for the digits, the
// capital letters and a little punctuation, drawn for the on-screen frame
// rate (FpsOverlay). Pure data and lookups: no GL, no allocation.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// One glyph, its top row first; in each row bit 4 is the leftmost pixel.
using GlyphRows = std::array<std::uint8_t, kGlyphHeight>;

// The glyph for c; a small letter is shown as its capital, and a character
// the font lacks as a blank.
const GlyphRows& GlyphFor(char c);
// Whether the font draws c itself (rather than blank for a missing glyph).
bool FontHasGlyph(char c);
