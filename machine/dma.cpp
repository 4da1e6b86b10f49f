#include "machine/dma.h"

void dma_init() {}
void dma_reset() {}
void dma_service_channel0() {}
