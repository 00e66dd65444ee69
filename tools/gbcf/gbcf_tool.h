#pragma once
// The gbcf tool's work, apart from its main so that tests can run it:
// converts PNG and BMP pictures to GBCF with any format word, and any picture
// the engine reads back to PNG or BMP, in the picture's own colours.

#include <string>
#include <vector>

// args without the program name. Answers the exit code: 0 done, 1 the input
// or the output failed (message says why), 2 a usage error (message is the
// usage).
int RunGbcfTool(const std::vector<std::string>& args, std::string& message);
