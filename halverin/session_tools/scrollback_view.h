#pragma once
// The ALT-V view that pages through the scrollback and the live screen while
// received data goes on being shown.
namespace halverin {

// The view (ALT-V): rows 1-24 show history and the live screen, row 25 the
// keys and the position. Up/Down a line, PgUp/PgDn a page, Home the oldest,
// End the newest; ESC gives back the live screen. Received data is displayed
// on the live screen meanwhile.
void showScrollback();

}  // namespace halverin
