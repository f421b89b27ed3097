--TEST--
The module's functions, argument names, constants (values and order), version and info block
--FILE--
<?php
$ext = new ReflectionExtension('zorvanta');
echo $ext->getVersion(), "\n";
foreach ($ext->getFunctions() as $name => $fn) {
    $params = array_map(fn ($p) => $p->getName() . ($p->isOptional() ? '?' : '') . ($p->hasType() ? ':typed' : ''),
        $fn->getParameters());
    echo $name, '(', implode(', ', $params), ")\n";
}
$i = 0;
foreach ($ext->getConstants() as $name => $value) {
    printf("%2d %s=%d\n", $i++, $name, $value);
}
var_dump(zorvanta_version(), zorvanta_wire_version(), zorvanta_get_flags(1, 2), zorvanta_reset());
ob_start();
phpinfo(INFO_MODULES);
$info = ob_get_clean();
preg_match('/^zorvanta\n\n(.*?)\n\n/ms', $info, $m);
echo $m[1], "\n";
?>
--EXPECTF--
1.0.114
zorvanta_enable(spanName, flags)
zorvanta_disable(spanName)
zorvanta_get_data()
zorvanta_version()
zorvanta_wire_version()
zorvanta_get_flags()
zorvanta_reset()
zorvanta_set_attribute(key, value)
 0 ZORVANTA_FLAG_PRECISE_CLOCK=1
 1 ZORVANTA_FLAG_WALL_TIME=2
 2 ZORVANTA_FLAG_CPU_TIME=4
 3 ZORVANTA_FLAG_MEMORY=8
 4 ZORVANTA_FLAG_ARGUMENTS=16
 5 ZORVANTA_FLAG_EXCEPTIONS=32
 6 ZORVANTA_FLAG_FILE_COMPILATION=64
 7 ZORVANTA_FLAG_FILE_DEFINITIONS=128
 8 ZORVANTA_FLAG_SESSIONS=256
 9 ZORVANTA_FLAG_SERIALIZATION=512
10 ZORVANTA_FLAG_REGEX=1024
11 ZORVANTA_FLAG_PDO=2048
12 ZORVANTA_FLAG_MONGODB=4096
13 ZORVANTA_FLAG_ELASTICSEARCH=8192
14 ZORVANTA_FLAG_CACHES=16384
15 ZORVANTA_FLAG_HTTP=32768
16 ZORVANTA_FLAG_MAIL=65536
17 ZORVANTA_FLAG_FILE_OPERATIONS=131072
18 ZORVANTA_FLAG_PROC=262144
19 ZORVANTA_FLAG_PROCESS_LIST=524288
20 ZORVANTA_FLAG_ERRORS=1048576
21 ZORVANTA_FLAG_MAGIC_METHODS=2097152
22 ZORVANTA_FLAG_OPCACHE=4194304
23 ZORVANTA_FLAG_ALL=0
string(7) "1.0.114"
int(1)
int(0)
NULL
Status => enabled
Version => 1.0.114
Support => https://%s
