<?php
// Call-heavy workload: argv[1] = mode (none | flags value), argv[2] = calls,
// argv[3] (optional) = file for the profile document.
// Prints "<calls> <seconds>" for the timed loop.
function leaf($x) { return $x + 1; }

$mode = $argv[1] ?? 'none';
$n = (int)($argv[2] ?? 2000000);
if ($mode !== 'none') {
    zorvanta_enable('bench', (int)$mode);
}
$t0 = hrtime(true);
$acc = 0;
for ($i = 0; $i < $n; $i++) {
    $acc = leaf($acc);
}
$t1 = hrtime(true);
if ($mode !== 'none') {
    zorvanta_disable('bench');
    if (isset($argv[3])) file_put_contents($argv[3], zorvanta_get_data());
}
printf("%d %.9f\n", $n, ($t1 - $t0) / 1e9);
