<?php
// Allocation-heavy workload: string building, arrays, objects.
// argv[1] = mode (none | flags value), argv[2] = iterations,
// argv[3] (optional) = file for the profile document.
// Prints "<iterations> <seconds>" for the timed part.
class Point {
    public $x;
    public $y;
    public function __construct($x, $y) { $this->x = $x; $this->y = $y; }
}
function build_string($i) {
    $s = '';
    for ($k = 0; $k < 8; $k++) { $s .= 'item' . $k . ':' . $i . ';'; }
    return $s;
}
function build_array($i) {
    $a = [];
    for ($k = 0; $k < 8; $k++) { $a["key$k"] = $i + $k; }
    return $a;
}
function build_objects($i) {
    $o = [];
    for ($k = 0; $k < 4; $k++) { $o[] = new Point($i, $k); }
    return $o;
}
function work($n) {
    $keep = [];
    for ($i = 0; $i < $n; $i++) {
        $s = build_string($i);
        $a = build_array($i);
        $o = build_objects($i);
        if ($i % 64 == 0) $keep[] = $s;
    }
    return count($keep) + count($a) + count($o);
}

$mode = $argv[1] ?? 'none';
$n = (int)($argv[2] ?? 200000);
if ($mode !== 'none') zorvanta_enable('bench', (int)$mode);
$t0 = hrtime(true);
work($n);
$t1 = hrtime(true);
if ($mode !== 'none') {
    zorvanta_disable('bench');
    if (isset($argv[3])) file_put_contents($argv[3], zorvanta_get_data());
}
printf("%d %.9f\n", $n, ($t1 - $t0) / 1e9);
