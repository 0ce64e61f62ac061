#pragma once

#include <QString>

class QWidget;

// The layouts were drawn for a font that no Linux system has; the fonts we get are a little
// wider, and a caption cut at its end ("Сохранять в файл" without its colon) reads wrong. These
// keep every control at its place and size and draw a caption that would be cut with its letters
// a little closer, or if need be smaller, instead, down to a floor where it stays readable.

// Pixels a control's caption may cover: check boxes and buttons inside their frame, labels
// inside their contents, an editable list inside its text field.
int captionRoom(const QWidget *control);

// Gives `control` its layout font (the font it had at the first call), as widely spaced and as
// large as lets `text` fit in `room`.
void fitText(QWidget *control, const QString &text, int room);

// fitText() for the caption of every label, check box and button at a fixed place in `window`:
// not those of another window it owns, nor those a layout sizes.
void fitCaptions(QWidget *window);
