#pragma once
// The named system colours of the suite's screens, as fixed values so that every screen (and
// every picture of it) looks the same whatever the platform's palette. Active edits use
// clWindow, inactive ones clInactiveBorder; grids use clInfoBk.

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace fw::colors {

inline QColor clWindow() {
    return QColor(255, 255, 255);
} // edit background
inline QColor clInactiveBorder() {
    return QColor(212, 208, 200);
} // grey of an inactive border
inline QColor clInfoBk() {
    return QColor(255, 255, 225);
} // tooltip background
inline QColor clBtnFace() {
    return QColor(240, 240, 240);
} // buttons, panels
inline QColor clHighlight() {
    return QColor(0, 120, 215);
} // selection
inline QColor clHighlightText() {
    return QColor(255, 255, 255);
}

// Sets the background of an edit, combo, grid or panel to color, in every colour group (so a
// disabled edit shows it too). Uses the palette (Base for text areas, Button for a combo's face,
// Window for panels) so that style sheets stay free for other uses.
inline void setBackground(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Button, color);
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The background set by setBackground (the Base colour of the active group).
inline QColor background(const QWidget *widget) {
    return widget->palette().color(QPalette::Active, QPalette::Base);
}

} // namespace fw::colors
