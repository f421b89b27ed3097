<?php
// Runs a PHP script inside one span, for the per-call benchmarks:
//   php span.php MODE SCRIPT [ARGS...]
// MODE is "none" (no span) or the span's flags. The script sees ARGS as its
// own arguments. On stderr: "seconds=S" for the script's run; with
// ZV_BENCH_DOC set, the span's document is written to that file. The script
// runs in this file's global scope, so this file keeps its own values in
// constants.
define('ZV_BENCH_MODE', $argv[1]);
define('ZV_BENCH_SCRIPT', $argv[2]);
$argv = array_merge([$argv[2]], array_slice($argv, 3));
$argc = count($argv);
if (ZV_BENCH_MODE !== 'none') zorvanta_enable('bench', (int)ZV_BENCH_MODE);
define('ZV_BENCH_T0', hrtime(true));
require ZV_BENCH_SCRIPT;
define('ZV_BENCH_T1', hrtime(true));
if (ZV_BENCH_MODE !== 'none') {
    zorvanta_disable('bench');
    $doc = getenv('ZV_BENCH_DOC');
    if ($doc !== false && $doc !== '') file_put_contents($doc, zorvanta_get_data());
}
fprintf(STDERR, "seconds=%.9f\n", (ZV_BENCH_T1 - ZV_BENCH_T0) / 1e9);
