// Stand-ins for the commands whose bodies are not built yet. When you build
// one, define its function in your own file and delete its line here.
#include "commands/dispatch.h"

namespace orvik::commands {


}  // namespace orvik::commands
