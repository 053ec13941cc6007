#pragma once
// Finds the channels of the supply and fills the channel table.

// The number of slots the search examines, from the option word and the controller's size.
int searchSlotCount();
// Examines the slots (by the controller's cache of serial numbers, or by asking each slot for
// its first measurement block), then reads every found channel's configuration and firmware
// identity. Returns the number of channels found, or -1 when the operator chose Abort in the
// "No Modules found" question.
int searchModules();
// The same without the "No Modules found" question, for a command that waits for a supply that
// does not answer yet: `answered` is false when the search stopped at a slot that gave no answer
// (a supply that is silent finds nothing). The table is emptied first.
int searchModulesOnce(bool& answered);
