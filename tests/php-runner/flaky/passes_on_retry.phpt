--TEST--
Fails on its first run and passes on run-tests.php's retry (it calls usleep): the runner must fail the run
--FILE--
<?php
usleep(1);
$marker = sys_get_temp_dir() . '/zv-passes-on-retry';
if (!file_exists($marker)) { touch($marker); echo "first run\n"; } else { echo "retry\n"; }
?>
--EXPECT--
retry
