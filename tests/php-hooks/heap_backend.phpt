--TEST--
The core's heap is mimalloc whenever mimalloc is installed and valgrind is not running (a block of a core container lies in mimalloc's heap); otherwise the C library's
--FILE--
<?php
$h = zorvanta_test_heap();
$want_mimalloc = $h['mimalloc_installed'] && !$h['valgrind'];
$want = $want_mimalloc ? ['mimalloc', true] : ['libc', false];
$got = [$h['backend'], $h['block_in_mimalloc']];
echo $got === $want ? "heap as expected\n" : 'unexpected heap: ' . json_encode($h) . "\n";
?>
--EXPECT--
heap as expected
