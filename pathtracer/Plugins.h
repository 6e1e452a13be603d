// The table of plugin constructors by plugin name.
#pragma once

#include <map>
#include <string>

#include "pathtracer/Core.h"

namespace pathtracer::plugins {

const std::map<std::string, Class::Constructor>& constructors();

}  // namespace pathtracer::plugins
