#pragma once

#include <QColor>
#include <QFont>

#include "core/remote_keys.h"

class QImage;

QColor to_qcolor(TColor colour);
// The font of the key names: Tahoma where it exists, else the platform's sans-serif.
QFont remote_key_font();
// Paints the whole simulator picture over the image: the background, then the keys in index order.
void paint_remote(QImage& image, const RemoteKeys& keys);
