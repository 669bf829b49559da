#pragma once
// The program's own button look: an image from the icon strip beside the caption, a brighter
// image while the pointer is over the button or it is pressed, and an optional small corner
// text at the right edge (the message box's count-down). The images are drawn here, in vector
// form, so they stay sharp at any size and need no image files.
#include <gtk/gtk.h>

#include <string>

namespace ui::gtk {

// The strip's images, in strip order; each also has a hot form.
enum class StripIcon { kNone = -1, kCheck = 0, kPause, kPlay, kStop, kCross, kDown };

// A size x size picture of a strip image (hot: the form shown under the pointer).
cairo_surface_t* DrawStripIcon(StripIcon icon, bool hot, int size);
// The program icon: an arrow coming down into a tray.
cairo_surface_t* DrawProgramIcon(int size);
GtkWidget* ProgramIconImage(int size);
// The program icon as the window's icon.
void SetProgramIcon(GtkWidget* window);

// The picture beside the classic layouts: a blue panel with the program icon, drawn to fit.
GtkWidget* NewSidePicture();

// A push button showing caption (a GTK mnemonic, "_Next") with icon at its left; kNone: text
// only. The text starts textOffset pixels after the icon's left edge, as the templates place it.
GtkWidget* NewIconButton(const std::string& caption, StripIcon icon, int textOffset = 20);
// Changes an icon button's caption and image (the pause button's states), and where its text
// starts when textOffset is not negative.
void SetIconButton(GtkWidget* button, const std::string& caption, StripIcon icon,
                   int textOffset = -1);
// The small text at the button's right edge; empty removes it.
void SetCornerText(GtkWidget* button, const std::string& text);

}  // namespace ui::gtk
