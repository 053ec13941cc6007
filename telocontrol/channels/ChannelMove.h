#pragma once
// Moves a channel to another module id (the calibration dialog's "Channel/ZTV ID"): the channel
// takes the new id, then its record moves to the new slot of the channel table.

// Moves the channel of slot `channel`. False, with the operator told why, when the new id is no
// channel number (0 ... 126), when its slot holds another channel, or when the channel does not
// answer at the new id; then nothing moved. Both slots are noticed as changed; the caller makes
// the new id the selection.
bool moveChannel(int channel, int newId);
