#pragma once
// The termios side of a device line.
#include <termios.h>

#include "pc/line/line.h"

namespace pc {

// Sets speed (the nearest standard rate), character size, parity (mark and
// space through CMSPAR) and stop bits of t from s.
void setTermiosFormat(termios& t, const LineSettings& s);

}  // namespace pc
