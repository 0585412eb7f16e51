// Text is laid out with the very font it is painted with. The cairo painter
// rounds glyph positions, a font option the toolkit leaves unset; a layout
// without it has a font of its own, and the painter makes a second one: every
// glyph is then loaded twice, and each switch between the two fonts' sizes
// runs the font's hinting program again (30 times on the first frame, 3 % of
// the start-up's instructions). Given the painter's option, the painter finds
// the layout's font and its glyphs. What is drawn does not change: the painter
// drew with these options already, and the layout's glyph positions do not
// depend on them.
#ifndef ORVIK_PANELS_PAINTERFONT_H
#define ORVIK_PANELS_PAINTERFONT_H

#include <gtkmm/widget.h>

namespace painterfont {

// Gives root and every widget below it, as they are now, the painter's font
// options; widgets added later keep their own (which costs time, not looks).
void share(Gtk::Widget& root);

} // namespace painterfont

#endif
