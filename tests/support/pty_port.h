#pragma once

#include <QString>

#include "pty_pair.h"

// A pseudo-terminal for the serial component, which names its port with a QString. The slave is
// released, so the line holds only what the component sets.
class PtyPort : public PtyPair {
 public:
  PtyPort() : PtyPair(Slave::Released) {}
  QString path() const { return QString::fromStdString(PtyPair::path()); }
};
