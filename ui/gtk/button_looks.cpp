/*
 * Draws small icons with cairo and builds the GTK buttons that carry them. A button's state lives
 * on the widget itself as named object data: NewIconButton stores the child widgets and the icon
 * there, SetIconButton and SetCornerText look them up again, and updateImage picks the picture
 * from the icon and the widget's state flags. Shapes are laid out in a 32 x 32 box that the
 * drawing functions scale to the size asked for. Surfaces returned by the Draw functions belong to
 * the caller, who must destroy them.
 */
#include "ui/gtk/button_looks.h"

#include <cmath>

namespace ui::gtk {

namespace {

// In pixels. setTextOffset subtracts the same number, so the image's width and the caption's
// position change together.
constexpr int kButtonIconSize = 16;

struct Colour {
  double r, g, b;
};

// Each image in its normal and its hot colour.
Colour colourOf(StripIcon icon, bool hot) {
  // Icons that share a meaning share a colour: green to go on, blue to pause, red to end. The rest
  // leave the switch and get the greys below.
  switch (icon) {
    case StripIcon::kCheck:
    case StripIcon::kPlay:
      return hot ? Colour{0.22, 0.74, 0.22} : Colour{0.15, 0.52, 0.18};
    case StripIcon::kPause:
      return hot ? Colour{0.25, 0.55, 0.95} : Colour{0.16, 0.36, 0.69};
    case StripIcon::kStop:
    case StripIcon::kCross:
      return hot ? Colour{0.93, 0.25, 0.22} : Colour{0.70, 0.17, 0.17};
    case StripIcon::kDown:
    case StripIcon::kNone:
      break;
  }
  return hot ? Colour{0.35, 0.35, 0.35} : Colour{0.20, 0.20, 0.20};
}

// Shapes in a 32 x 32 box.
void drawShape(cairo_t* cr, StripIcon icon) {
  // The caller has already set the scale and the source colour. Each fill or stroke also clears
  // the path, so nothing carries over into a later shape. As y grows downwards, larger numbers are
  // lower in the picture.
  switch (icon) {
    case StripIcon::kCheck:
      // Line widths are scaled too: 5 units come out as 2.5 pixels in a 16 pixel image.
      cairo_set_line_width(cr, 5);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_move_to(cr, 6, 17);
      cairo_line_to(cr, 13, 24);
      cairo_line_to(cr, 26, 8);
      cairo_stroke(cr);
      break;
    case StripIcon::kPause:
      // The bars span x 8 to 14 and 18 to 24, which leaves 8 units free on both sides.
      cairo_rectangle(cr, 8, 6, 6, 20);
      cairo_rectangle(cr, 18, 6, 6, 20);
      cairo_fill(cr);
      break;
    case StripIcon::kPlay:
      cairo_move_to(cr, 9, 5);
      cairo_line_to(cr, 26, 16);
      cairo_line_to(cr, 9, 27);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case StripIcon::kStop:
      cairo_rectangle(cr, 7, 7, 18, 18);
      cairo_fill(cr);
      break;
    case StripIcon::kCross:
      cairo_set_line_width(cr, 5);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, 8, 8);
      cairo_line_to(cr, 24, 24);
      // The second move_to starts a new subpath, so one stroke draws both diagonals without a line
      // joining them.
      cairo_move_to(cr, 24, 8);
      cairo_line_to(cr, 8, 24);
      cairo_stroke(cr);
      break;
    case StripIcon::kDown:
      cairo_move_to(cr, 6, 10);
      cairo_line_to(cr, 26, 10);
      cairo_line_to(cr, 16, 24);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case StripIcon::kNone:
      break;
  }
}

// Brings the image in line with the button's icon and state. It runs on every state flag change,
// so it redraws only when the picture really differs.
void updateImage(GtkWidget* button) {
  auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "hm-image"));
  // A button that was not built by NewIconButton has no such entry and is left alone.
  if (image == nullptr) return;
  // The icon is stored plus one. A missing entry reads as 0 and so becomes -1, which is kNone,
  // instead of being taken for kCheck.
  const auto icon =
      static_cast<StripIcon>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "hm-icon")) - 1);
  if (icon == StripIcon::kNone) {
    // The old picture and its "hm-shown" key both stay, so when the same icon comes back it just
    // has to be shown again.
    gtk_widget_hide(image);
    return;
  }
  const GtkStateFlags state = gtk_widget_get_state_flags(button);
  const bool hot = (state & (GTK_STATE_FLAG_PRELIGHT | GTK_STATE_FLAG_ACTIVE)) != 0;
  const int shown = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "hm-shown"));
  // One number for icon and heat: kCheck gives 2 at rest and 3 when hot, kPause 4 and 5. The
  // lowest key of a drawn icon is 2, so the 0 of a button without a picture never matches.
  const int wanted = (static_cast<int>(icon) + 1) * 2 + (hot ? 1 : 0);
  if (shown != wanted) {
    cairo_surface_t* surface = DrawStripIcon(icon, hot, kButtonIconSize);
    gtk_image_set_from_surface(GTK_IMAGE(image), surface);
    // The image widget holds its own reference, so this one can go.
    cairo_surface_destroy(surface);
    g_object_set_data(G_OBJECT(button), "hm-shown", GINT_TO_POINTER(wanted));
  }
  // Needed even after a redraw, because the image is kept out of show_all and may have been hidden
  // for kNone.
  gtk_widget_show(image);
}

}  // namespace

cairo_surface_t* DrawStripIcon(StripIcon icon, bool hot, int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // From here on coordinates are in the 32 unit box: at size 16 the factor is 0.5, at 48 it is
  // 1.5.
  cairo_scale(cr, size / 32.0, size / 32.0);
  const Colour c = colourOf(icon, hot);
  if (hot) {  // a soft halo behind the shape
    // Painted first so that the shape lies on top. Radius 15 around the centre leaves one unit
    // free at the edges.
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.18);
    cairo_arc(cr, 16, 16, 15, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  drawShape(cr, icon);
  // The context drops its own reference to the surface; the one returned stays valid.
  cairo_destroy(cr);
  return surface;
}

cairo_surface_t* DrawProgramIcon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / 32.0, size / 32.0);
  // A rounded blue tile...
  const double r = 6;
  // cairo_arc joins each arc to the end of the one before with a straight line, so four quarter
  // circles also give the sides. With r = 6 the centres lie at 7 and 25, and the tile covers 1 to
  // 31.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 32 - r - 1, r + 1, r, -M_PI / 2, 0);
  cairo_arc(cr, 32 - r - 1, 32 - r - 1, r, 0, M_PI / 2);
  cairo_arc(cr, r + 1, 32 - r - 1, r, M_PI / 2, M_PI);
  cairo_arc(cr, r + 1, r + 1, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  // The gradient runs from top to bottom in box units, since the scale is already set, and so
  // spans the tile at any size.
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, 32);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.22, 0.47, 0.80);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.11, 0.27, 0.52);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  // ...with a white arrow coming down into a tray.
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The shaft ends at y 15 while the head starts at 14; the overlap avoids a seam between them.
  cairo_rectangle(cr, 13, 5, 6, 10);
  cairo_fill(cr);
  cairo_move_to(cr, 8, 14);
  cairo_line_to(cr, 24, 14);
  cairo_line_to(cr, 16, 22);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_line_width(cr, 2.5);
  cairo_move_to(cr, 6, 21);
  cairo_line_to(cr, 6, 26);
  cairo_line_to(cr, 26, 26);
  cairo_line_to(cr, 26, 21);
  cairo_stroke(cr);
  cairo_destroy(cr);
  return surface;
}

GtkWidget* ProgramIconImage(int size) {
  cairo_surface_t* surface = DrawProgramIcon(size);
  GtkWidget* image = gtk_image_new_from_surface(surface);
  // The image widget keeps the surface alive from here on.
  cairo_surface_destroy(surface);
  return image;
}

void SetProgramIcon(GtkWidget* window) {
  GList* icons = nullptr;
  for (int size : {16, 32, 48}) {
    cairo_surface_t* surface = DrawProgramIcon(size);
    // The pixbuf is a copy of the pixels, so the surface can be destroyed at once.
    icons = g_list_append(icons, gdk_pixbuf_get_from_surface(surface, 0, 0, size, size));
    cairo_surface_destroy(surface);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  // The window has taken its own references to the pixbufs, so both the list and the references
  // made here are released.
  g_list_free_full(icons, g_object_unref);
}

GtkWidget* NewSidePicture() {
  GtkWidget* area = gtk_drawing_area_new();
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // picture is drawn from the current allocation each time, so a resize needs no stored state.
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer) {
                     const int width = gtk_widget_get_allocated_width(widget);
                     const int height = gtk_widget_get_allocated_height(widget);
                     cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, width, height);
                     cairo_pattern_add_color_stop_rgb(fill, 0, 0.16, 0.38, 0.68);
                     cairo_pattern_add_color_stop_rgb(fill, 1, 0.05, 0.16, 0.34);
                     cairo_set_source(cr, fill);
                     cairo_paint(cr);
                     cairo_pattern_destroy(fill);
                     // Soft rings behind the icon.
                     cairo_set_line_width(cr, 1.5);
                     for (int ring = 1; ring <= 4; ++ring) {
                       cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
                       // The radii are multiples of 16% of the width. For a width of 100 they are
                       // 16, 32, 48 and 64, so the outermost ring runs past the sides and is cut
                       // off there.
                       cairo_arc(cr, width / 2.0, height * 0.36, ring * width * 0.16, 0, 2 * M_PI);
                       cairo_stroke(cr);
                     }
                     // For an area of 100 x 200 the icon is 60 wide and is placed at x 20, y 42,
                     // so its middle is at y 72, the centre of the rings.
                     const int size = width * 3 / 5;
                     cairo_surface_t* icon = DrawProgramIcon(size);
                     cairo_set_source_surface(cr, icon, (width - size) / 2.0,
                                              height * 0.36 - size / 2.0);
                     cairo_paint(cr);
                     cairo_surface_destroy(icon);
                     // FALSE lets other handlers of the draw signal run.
                     return FALSE;
                   }),
                   nullptr);
  return area;
}

namespace {

// The text starts textOffset pixels after the image's left edge.
void setTextOffset(GtkWidget* label, int textOffset) {
  // The offset counts from the image's left edge, but the margin starts at its right edge: 20
  // gives a margin of 4. An offset of 13 would be negative and gives 0, with the text right beside
  // the image.
  gtk_widget_set_margin_start(label,
                              textOffset > kButtonIconSize ? textOffset - kButtonIconSize : 0);
}

}  // namespace

GtkWidget* NewIconButton(const std::string& caption, StripIcon icon, int textOffset) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // Centring the row, not its parts, keeps image and caption together in the middle of the button.
  gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
  GtkWidget* image = gtk_image_new();
  GtkWidget* label = gtk_label_new_with_mnemonic(caption.c_str());
  // The caption is a separate label inside the button, so its mnemonic has to be pointed at the
  // button to press it.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), button);
  setTextOffset(label, textOffset);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(overlay), row);
  GtkWidget* corner = gtk_label_new("");
  gtk_widget_set_halign(corner, GTK_ALIGN_END);
  gtk_widget_set_valign(corner, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_end(corner, 4);
  // A later show_all on the window must not reveal the empty corner; SetCornerText decides when it
  // shows.
  gtk_widget_set_no_show_all(corner, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(corner), "dim-label");
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), corner);
  gtk_container_add(GTK_CONTAINER(button), overlay);
  // Likewise for the image, whose visibility belongs to updateImage.
  gtk_widget_set_no_show_all(image, TRUE);
  g_object_set_data(G_OBJECT(button), "hm-image", image);
  g_object_set_data(G_OBJECT(button), "hm-label", label);
  g_object_set_data(G_OBJECT(button), "hm-corner", corner);
  g_object_set_data(G_OBJECT(button), "hm-icon", GINT_TO_POINTER(static_cast<int>(icon) + 1));
  g_signal_connect(button, "state-flags-changed",
                   G_CALLBACK(+[](GtkWidget* b, GtkStateFlags, gpointer) { updateImage(b); }),
                   nullptr);
  // No state change has happened yet, so the first picture is set by hand. The entries above must
  // be in place before this call.
  updateImage(button);
  return button;
}

void SetIconButton(GtkWidget* button, const std::string& caption, StripIcon icon, int textOffset) {
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "hm-label"));
  // A plain button takes the caption alone; icon and offset do not apply to it.
  if (label == nullptr) {
    gtk_button_set_label(GTK_BUTTON(button), caption.c_str());
    return;
  }
  // gtk_label_get_label returns the text with its underscores, so it can be compared with the
  // caption. An unchanged caption then causes no new layout.
  if (caption != gtk_label_get_label(GTK_LABEL(label)))
    gtk_label_set_text_with_mnemonic(GTK_LABEL(label), caption.c_str());
  if (textOffset >= 0) setTextOffset(label, textOffset);
  // Stored before the update, which reads the icon back from here.
  g_object_set_data(G_OBJECT(button), "hm-icon", GINT_TO_POINTER(static_cast<int>(icon) + 1));
  updateImage(button);
}

void SetCornerText(GtkWidget* button, const std::string& text) {
  auto* corner = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "hm-corner"));
  if (corner == nullptr) return;
  // Skips the label when the text is the same, as with repeated calls from a count-down.
  if (text != gtk_label_get_text(GTK_LABEL(corner)))
    gtk_label_set_text(GTK_LABEL(corner), text.c_str());
  gtk_widget_set_visible(corner, !text.empty());
}

}  // namespace ui::gtk
