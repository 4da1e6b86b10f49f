// The configuration pages of vcom.2: the threaded build's page with its
// "more" dialog, and the polling build's smaller page.
#pragma once

#include "plugins/pdx/framework/addon_page.h"

class ComBackEnd;

class ComThreadedPage final : public AddonPage<ComThreadedPage> {
 public:
  ComThreadedPage(PageSite* site, ComBackEnd* device);
  const char* PDX_CALL title() override { return "Com#1"; }
  void PDX_CALL refresh() override;
  uint32_t PDX_CALL on_message(MessageFrame* frame) override;

 private:
  ComBackEnd* device_;
};

class ComPollingPage final : public AddonPage<ComPollingPage> {
 public:
  ComPollingPage(PageSite* site, ComBackEnd* device);
  const char* PDX_CALL title() override { return "Com#1"; }
  void PDX_CALL refresh() override;
  uint32_t PDX_CALL on_message(MessageFrame* frame) override;

 private:
  ComBackEnd* device_;
};
