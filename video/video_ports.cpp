// Until the video registers are modelled, these writes are dropped.
#include "video/video_ports.h"

void video_out_select(uint32_t, uint32_t, uint32_t) {}
void video_out_write(uint32_t, uint32_t, uint32_t) {}
void video_write_memory_control(uint32_t, uint32_t, uint32_t) {}
void video_write_ff82(uint32_t, uint32_t, uint32_t) {}
void video_write_ff83(uint32_t, uint32_t, uint32_t) {}
