; script store written by hand
[FrameVidaDi1PSC]
EnaOnScan=1
enaafterscan=-1
EnaOnBackup=0
EnaOnCommand=yes

[framevidadi1psconscan]
Count=3
Item0=begin
Item1="    Log('x');"
Item2=end;
Item3=stale line above the count

[FrameVidaDi1PSCOnOutput]
Count=4
Item0=""""
Item1=  "	tabbed"  
Item3=x

[FrameVidaDi2PSCOnScan]
Count=2147483647
Item0=only line
