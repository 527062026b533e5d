// The panel's drawn controls, made by subclassing ordinary dialog controls. GUI thread only.
//   ImageButton   a button showing one of twelve stored images by its state (normal, pushed, mouse
//                 over, checked) and an alternate-set flag; the 17 bus buttons and three solid ones
//   GlyphDisplay  a static drawing its text with the plug-in's glyph bitmaps, scaled to the control
// Both records belong to their subclass and are freed when the control is destroyed.
#pragma once

#include <windows.h>

#include <cstdint>

namespace q3t::plugin::ui {

// Subclasses the bus buttons 32600..32616 of `dialog` and fills their image slots: greys for the
// normal set, the bus's own colour with bold text for the alternate set. True.
bool MakeBusButtons(HWND dialog) noexcept;
// Subclasses one button and paints its slot 0 in `colour` (a COLORREF). False when the record
// cannot be made (the button stays as it is).
bool MakeColourButton(HWND button, COLORREF colour) noexcept;
// Paints a bitmap of the button's client size in `colour` with its text and stores it in `slot`.
bool PaintColourImage(HWND button, uint32_t slot, COLORREF colour) noexcept;

// Subclasses `control` as a glyph display drawing with the glyph bitmaps of `module`. The control's
// current text becomes the displayed text. False when the record cannot be made.
bool AttachGlyphDisplay(HWND control, HINSTANCE module) noexcept;

// The slot an image button shows now (-1: not an image button, or no image set). For tests and the
// panel's checks.
int ImageButtonCurrentSlot(HWND button) noexcept;

}  // namespace q3t::plugin::ui
