--TEST--
"op" after the opcode cache restarted: one request of the built-in web server schedules a restart with opcache_reset(), the cache restarts before the next request, whose document has the figures PHP then reports (start figures taken afresh)
--SKIPIF--
<?php
if (!is_file(getenv('ZORVANTA_PHP_EXTENSION_DIR') . '/opcache.so')) die('skip PHP has no opcache.so');
if (!function_exists('proc_open')) die('skip proc_open missing');
?>
--FILE--
<?php
$root = sys_get_temp_dir() . '/zv-restart-' . getmypid();
@mkdir($root);
$include = var_export(realpath(__DIR__ . '/../include'), true);
$figures = var_export(realpath(__DIR__ . '/figures.inc'), true);
file_put_contents("$root/cached.php", '<?php return 1;');
file_put_contents("$root/reset.php", <<<PHP
<?php
include __DIR__ . '/cached.php';
include __DIR__ . '/cached.php';
echo "reset: ", json_encode(opcache_reset()), ", pending ",
    json_encode(opcache_get_status(false)['restart_pending']), "\\n";
PHP);
file_put_contents("$root/after.php", <<<PHP
<?php
const ZV_INCLUDE = $include;
const ZV_MODE = 'restarted';
\$s = opcache_get_status(false);
echo "restarted: pending ", json_encode(\$s['restart_pending']), ", manual restarts ",
    \$s['opcache_statistics']['manual_restarts'], "\\n";
require $figures;
PHP);

$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$cmd = [getenv('ZORVANTA_PHP'), '-n', '-d', 'extension=' . getenv('ZORVANTA_MODULE'),
        '-d', 'zend_extension=' . getenv('ZORVANTA_PHP_EXTENSION_DIR') . '/opcache.so',
        '-d', 'opcache.file_update_protection=0',
        '-S', "127.0.0.1:$port", '-t', $root];
// Every call path in the documents (the dump tool's path passes through too).
$env = ['ZORVANTA_CALLTREE_THRESHOLD_US' => '0'] + getenv();
$server = proc_open($cmd, [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']],
                    $pipes, null, $env);
for ($i = 0; $i < 200 && !@fsockopen('127.0.0.1', $port); $i++) usleep(50000);

$ctx = stream_context_create(['http' => ['ignore_errors' => true, 'timeout' => 60]]);
foreach (['reset', 'after'] as $page) {
    echo file_get_contents("http://127.0.0.1:$port/$page.php", false, $ctx);
}
proc_terminate($server);
proc_close($server);
foreach (glob("$root/*") as $f) unlink($f);
rmdir($root);
?>
--EXPECT--
reset: true, pending true
restarted: pending false, manual restarts 1
op: present
op as PHP reports it: yes
  e: true
  rp: null
  je: null
  jon: null
  hits and misses counted: yes
  cfg: jm "tracing", pl ""
calls: extension_loaded 2, json_encode 2, opcache_get_configuration 1, opcache_get_status 1
handler saw: []; last error: null; JSON error: Syntax error
