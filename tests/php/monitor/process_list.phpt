--TEST--
The process list ("p") with ZORVANTA_FLAG_PROCESS_LIST and the host information ("s")
--FILE--
<?php
require __DIR__ . '/../include/doc.inc';

function status_uid(): int {
    preg_match('/^Uid:\s+\d+\s+(\d+)/m', file_get_contents('/proc/self/status'), $m);
    return (int)$m[1];
}
function user_name(int $uid): ?string {
    foreach (file('/etc/passwd') as $line) {
        $f = explode(':', $line);
        if ((int)($f[2] ?? -1) === $uid) return $f[0];
    }
    return null;
}

zorvanta_enable("list", ZORVANTA_FLAG_PROCESS_LIST | ZORVANTA_FLAG_WALL_TIME);
// Busy for a while, so that this process is among the busiest.
$doc = null;
$deadline = microtime(true) + 20;
do {
    $until = microtime(true) + 0.3;
    while (microtime(true) < $until) {}
    $doc = zv_doc();
    // A process's first refresh gives it no CPU figure yet: wait for a later one.
    $mine = array_values(array_filter($doc['p'] ?? [], fn ($r) => $r['pid'] === getmypid()));
} while ((!isset($doc['s']) || !$mine || $mine[0]['cpu_usage'] === 0) && microtime(true) < $deadline);

$keys = $doc['keys'];
echo implode(',', array_values(array_intersect($keys, ['s', 'a', 'p', 'd']))), "\n";
$p = $doc['p'];
echo count($p) >= 1 && count($p) <= 100 ? "1 to 100 records\n" : "count " . count($p) . "\n";
$bad = 0;
foreach ($p as $r) {
    if (array_keys($r) !== ['pid', 'name', 'user', 'cpu_usage', 'memory_rss_bytes', 'memory_percent', 'run_time_s']) $bad++;
}
echo "$bad malformed\n";
// Ordered by CPU, then memory.
$sorted = $p;
usort($sorted, fn ($a, $b) => [$b['cpu_usage'], $b['memory_rss_bytes']] <=> [$a['cpu_usage'], $a['memory_rss_bytes']]);
var_dump(array_column($sorted, 'pid') == array_column($p, 'pid') || array_column($sorted, 'cpu_usage') === array_column($p, 'cpu_usage'));
$me = array_values(array_filter($p, fn ($r) => $r['pid'] === getmypid()))[0] ?? null;
var_dump($me !== null);
if ($me) {
    var_dump($me['name'] === trim(file_get_contents('/proc/self/comm')));
    var_dump($me['user'] === user_name(status_uid()));
    // Busy between two refreshes (the unit tests check the figure itself).
    var_dump($me['cpu_usage'] > 0, $me['memory_rss_bytes'] > 1 << 20);
}

$s = $doc['s'];
echo implode(',', array_keys($s)), "\n";
var_dump($s['host_name'] === php_uname('n'), $s['kernel_version'] === php_uname('r'), $s['cpu_arch'] === php_uname('m'));
var_dump(array_sum(array_column($s['cpus'], 'count')) === substr_count(file_get_contents('/proc/cpuinfo'), "\nprocessor") + 1);
var_dump(isset($s['disks']['/']), $s['total_memory'] > 0);
var_dump($doc['d']['process_iters'] > 0);

// Without the flag among the spans since the reset, no "p".
zorvanta_disable("list");
zorvanta_reset();
zorvanta_enable("plain", ZORVANTA_FLAG_WALL_TIME);
$doc = zv_doc();
var_dump(isset($doc['p']), isset($doc['s']));
?>
--EXPECT--
s,p,d
1 to 100 records
0 malformed
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
total_memory,total_swap,system_name,kernel_version,os_version,host_name,cpu_arch,disks,cpus
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(false)
bool(true)
