// The web build compiled into the executable. Its definition is generated at build time by pack_assets
// (see cmake/assets.cmake); each executable links exactly one table.
#pragma once

#include "shell/assets.hpp"

namespace host {

const shell::AssetTable& asset_table();

}  // namespace host
