#include "parsefunctions.h"

void registerParseFunctions(lua_State *)
{
}
