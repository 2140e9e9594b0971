// The one piece of library-wide state: the host interface handed over by
// qx_initialise. It is written before components are created and only read
// afterwards.
#pragma once

#include "qx_host.h"

namespace Library {
QXHost* Host();
void SetHost(QXHost* host);
}  // namespace Library
