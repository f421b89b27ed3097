<?php
// Peak memory of a deep recursion: argv[1] = mode (none | flags), argv[2] = depth.
function down($d) { return $d === 0 ? 0 : 1 + down($d - 1); }
$mode = $argv[1] ?? 'none';
$depth = (int)($argv[2] ?? 20000);
if ($mode !== 'none') zorvanta_enable('deep', (int)$mode);
down($depth);
if ($mode !== 'none') {
    zorvanta_disable('deep');
    $doc = zorvanta_get_data();
}
preg_match('/VmHWM:\s+(\d+) kB/', file_get_contents('/proc/self/status'), $m);
echo $m[1], "\n";
