--TEST--
A loop without calls: exact figures, and the pending records stay bounded (merged by target list)
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--INI--
pcre.jit=0
--FILE--
<?php
require __DIR__ . '/../include/memory.inc';
function loop($n) { for ($i = 0; $i < $n; $i++) { $s = 'a' . $i; } }
function rss_kib(): int {
    preg_match('/^VmRSS:\s+(\d+)/m', file_get_contents('/proc/self/status'), $m);
    return (int)$m[1];
}
// The same figures from the sizes the engine asks for: a number of ten or
// more digits' worth becomes a string first (24-byte header, text, NUL,
// rounded to 8), then the concatenation makes the result.
function expected($n) {
    $alloc = 0; $count = 0;
    for ($i = 0; $i < $n; $i++) {
        $len = strlen((string)$i);
        if ($i >= 10) { $alloc += (24 + $len + 1 + 7) & ~7; $count++; }
        $alloc += (24 + 1 + $len + 1 + 7) & ~7; $count++;
    }
    return "loop: alloc=$alloc freed=$alloc net=0 peak=$alloc count=$count";
}
// Valgrind runs (USE_ZEND_ALLOC=0) take a shorter loop.
$n = getenv('USE_ZEND_ALLOC') === '0' ? 20000 : 2000000;

zorvanta_enable('m', 10);
$before = rss_kib();
loop($n);
$grown = rss_kib() - $before;
zorvanta_disable('m');
$line = zv_mem(zv_doc(), 'm', 'loop');
echo $line === expected($n) ? "exact\n" : "$line\nexpected " . expected($n) . "\n";
// One record per event would be two records per iteration (tens of MiB).
echo $grown < 8192 ? "bounded\n" : "grew by $grown KiB\n";

// The same with only a draining memory span: the records wait for the export.
zorvanta_reset();
function drained($n) { zorvanta_disable('d'); for ($i = 0; $i < $n; $i++) { $s = 'a' . $i; } }
zorvanta_enable('d', 10);
$before = rss_kib();
drained($n);
$grown = rss_kib() - $before;
$line = zv_mem(zv_doc(), 'd', 'drained');
// The span finished draining at the end of the call, before the last string
// was freed: that one free is not seen.
$exp = expected($n);
preg_match('/alloc=(\d+)/', $exp, $m);
$last = (24 + 1 + strlen((string)($n - 1)) + 1 + 7) & ~7;
$exp = str_replace(["loop:", "freed=$m[1]", "net=0"], ["drained:", "freed=" . ($m[1] - $last), "net=$last"], $exp);
echo $line === $exp ? "exact\n" : "$line\nexpected $exp\n";
echo $grown < 8192 ? "bounded\n" : "grew by $grown KiB\n";
?>
--EXPECT--
exact
bounded
exact
bounded
