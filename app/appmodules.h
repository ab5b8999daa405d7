#pragma once

namespace tolvan::app {

/// Registers the application's modules with the host before it starts: fonts and style, the page
/// roots, and the per-window client core every page gets.
void installModules();

} // namespace tolvan::app
