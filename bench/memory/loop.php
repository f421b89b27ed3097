<?php
// The loop without calls: argv[1] = mode (none | flags value), argv[2] =
// iterations. Prints the peak resident size in KiB.
function loop($n) { for ($i = 0; $i < $n; $i++) { $s = 'a' . $i; } }
$mode = $argv[1] ?? 'none';
if ($mode !== 'none') zorvanta_enable('bench', (int)$mode);
loop((int)($argv[2] ?? 2000000));
if ($mode !== 'none') zorvanta_disable('bench');
preg_match('/^VmHWM:\s+(\d+)/m', file_get_contents('/proc/self/status'), $m);
echo $m[1], "\n";
