// The commands of `kyrrel`, one declaration each; main.cpp lists them in this order.
#pragma once

#include "cli.h"

namespace kyrrel_tool {

const CommandSpec& LsCommand();
const CommandSpec& CatCommand();
const CommandSpec& ExtractCommand();
const CommandSpec& CreateCommand();
const CommandSpec& AddCommand();
const CommandSpec& RmCommand();
const CommandSpec& InfoCommand();
const CommandSpec& VerifyCommand();
const CommandSpec& RekeyCommand();
const CommandSpec& UpgradeCommand();
const CommandSpec& RecordCommand();
const CommandSpec& RebuildCommand();

}  // namespace kyrrel_tool
