; A system ROM that draws sixteen colour bars, lets a few retraces pass and
; powers the machine off (colour_bars.inc).
%include "colour_bars.inc"
