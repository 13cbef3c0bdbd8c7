#pragma once
// videoLib::overlayFont: the process-wide fonts of overlay texts and display
// messages, by size index: 0 (and any index other than 1 to 6) 8 points,
// 1 14, 2 20, 3 26 bold, 4 30 bold, 5 40 bold, 6 110 bold.
//
// Each font is built on first use, when the family "MS Shell Dlg" is also
// made to stand for "DejaVu Sans"; use them on the GUI thread.

class QFont;

namespace videoLib {

QFont& overlayFont(int size);

} // namespace videoLib
