// midi.2's page: the two sources, the output device and the reset type.
#pragma once

#include "plugins/pdx/framework/addon_page.h"

class MidiOut;

class MidiOutPage final : public AddonPage<MidiOutPage> {
 public:
  MidiOutPage(PageSite* site, MidiOut* device);
  const char* PDX_CALL title() override { return "MIDI"; }
  void PDX_CALL refresh() override;
  uint32_t PDX_CALL on_message(MessageFrame* frame) override;

 private:
  MidiOut* device_;
};
