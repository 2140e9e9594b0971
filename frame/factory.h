// Creates a component by its name.
#pragma once

#include <string>

#include "frame/corvane_peer.h"

// The component for `name` (exact comparison), or null when the name is not
// one of the components this library offers. Exceptions of the constructor
// pass through.
CorvanePeer* CreateComponent(const std::string& name, QXContext* context, QXHost* host);
