--TEST--
Opcode-cache start figures: taken at the first enable after a reset when its flags ask for the cache, kept until the next reset; no "op" and no opcache call without the flag
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--SKIPIF--
<?php
if (!is_file(getenv('ZORVANTA_PHP_EXTENSION_DIR') . '/opcache.so')) die('skip PHP has no opcache.so');
?>
--FILE--
<?php
require __DIR__ . '/../include/child.inc';
$code = <<<'CODE'
<?php
require ZV_INCLUDE . '/doc.inc';
$inc = sys_get_temp_dir() . '/zvstart' . getmypid() . '.php';
file_put_contents($inc, '<?php return 1;');
$hits = fn () => opcache_get_status(false)['opcache_statistics']['hits'];
$touch = function () use ($inc) { include $inc; include $inc; };
$report = function (string $what, ?int $since) {
    $op = zv_doc()['op'] ?? null;
    printf("%-44s op %s, hd %s (%s)\n", $what, $op ? 'present' : 'absent', json_encode($op['hd'] ?? null),
           $since === null ? 'no start figures' : (($op['hd'] ?? 0) === opcache_get_status(false)['opcache_statistics']['hits'] - $since ? 'since the start' : 'WRONG'));
};
$touch();

$h = $hits(); zorvanta_enable('a', 0); $touch(); zorvanta_disable('a');
$report('first enable with flags 0', $h);
zorvanta_reset();

$h = $hits(); zorvanta_enable('a', ZORVANTA_FLAG_OPCACHE); $touch(); zorvanta_disable('a');
$touch();
zorvanta_enable('b', ZORVANTA_FLAG_OPCACHE); $touch(); zorvanta_disable('b');
$report('window ended, later enable keeps the start', $h);
zorvanta_reset();

zorvanta_enable('a', ZORVANTA_FLAG_MEMORY); zorvanta_enable('b', ZORVANTA_FLAG_OPCACHE); $touch();
zorvanta_disable('b'); zorvanta_disable('a');
$report('first enable without the flag, then with it', null);
zorvanta_reset();

zorvanta_enable('a', ZORVANTA_FLAG_PDO); $touch(); zorvanta_disable('a');
$report('no span with the flag', null);
zorvanta_enable('a', ZORVANTA_FLAG_PDO); zorvanta_get_data(); zorvanta_disable('a');
echo "opcache calls without the flag: ", json_encode(zv_paths(zv_doc(), 'a', '/^(extension_loaded|opcache_get_status)$/')), "\n";
unlink($inc);
CODE;
[$rc, $out, $err] = zv_child($code, ['opcache.enable_cli' => 1, 'opcache.file_update_protection' => 0]);
echo $out, $err, "exit $rc\n";
?>
--EXPECTF--
first enable with flags 0                    op present, hd %d (since the start)
window ended, later enable keeps the start   op present, hd %d (since the start)
first enable without the flag, then with it  op present, hd null (no start figures)
no span with the flag                        op absent, hd null (no start figures)
opcache calls without the flag: []
exit 0
