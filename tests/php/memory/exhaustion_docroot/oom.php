<?php
// Runs out of memory inside a tracked call.
ini_set('memory_limit', '8M');
function hog($a) { $s = ''; for ($i = 0; $i < 100000; $i++) { $s .= $a; } return $s; }
if (isset($_GET['profile'])) zorvanta_enable('m', 10);
hog(str_repeat('x', 1 << 20));
echo "not reached\n";
