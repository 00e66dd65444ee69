#pragma once
// Registers the engine's own splitters with the class registry, so that the
// graph builders that ask for them by class id (the MBC and Windows Media
// rows) find them. Calling it again changes nothing.

void RegisterMovieSplitterClasses();
