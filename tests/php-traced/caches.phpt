--TEST--
Redis and Memcached against their own servers: keyed, hash-field and fixed operations; the literal spelling of the traced Redis names
--EXTENSIONS--
igbinary
msgpack
redis
memcached
--SKIPIF--
<?php
// The valgrind run follows child processes: servers under it would take
// minutes to start. Listed in expected-skips-valgrind.txt.
if (getenv('ZEND_DONT_UNLOAD_MODULES')) die('skip no servers under valgrind');
?>
--FILE--
<?php
require __DIR__ . '/include/services.inc';
$redis_port = zv_start_redis();
$memcached_port = zv_start_memcached();

function redis_calls(int $port) {
    $r = new Redis();
    $r->connect('127.0.0.1', $port, 2.0);
    $r->set('user:1', 'alice');
    var_dump($r->get('user:1'));
    $r->del('user:1');
    $r->hSet('h', 'field', 'value');
    $r->hGet('h', 'field');
    $r->hDel('h', 'field');
    $r->hGetAll('h');
    $r->lPush('list', 'a');
    $r->lpush('list', 'b');             // the engine names it after its declaration, lPush
    $r->rPush('list', 'c');
    $r->lPop('list');
    $r->rPop('list');
    $r->sAdd('set', 'm');
    $r->sMembers('set');
    $r->zAdd('z', 1, 'm');
    $r->zRange('z', 0, -1);
    $r->zRangeByScore('z', 0, 10);
    $r->expire('z', 100);
    $r->exists('z');
    $r->incr('n');
    $r->decr('n');
    $r->setex('t', 10, 'v');
    $r->setnx('t2', 'v');
    $r->mset(['a' => 1]);               // declared as "mset": not the traced "Redis::mSet"
    $r->mget(['a']);
    $r->get(42);
}
function memcached_calls(int $port) {
    $m = new Memcached();
    $m->addServer('127.0.0.1', $port);
    $m->set('k', 'v');
    var_dump($m->get('k'));
    $m->add('k2', 1);
    $m->replace('k2', 2);
    $m->increment('k2');
    $m->decrement('k2');
    $m->setMulti(['x' => 1]);
    $m->getMulti(['x']);
    $m->delete('k');
    $m->flush();
}

zorvanta_enable('s', 2 | 2048 | 16384);   // the SQL flag switches capture on
redis_calls($redis_port);
memcached_calls($memcached_port);
zorvanta_disable('s');
zv_print(zv_traced('s'));
?>
--EXPECT--
string(5) "alice"
string(1) "v"
memcached_calls>Memcached::add 1 key=k2 query_type=add source=memcached
memcached_calls>Memcached::decrement 1 key=k2 query_type=decrement source=memcached
memcached_calls>Memcached::delete 1 key=k query_type=delete source=memcached
memcached_calls>Memcached::flush 1 query_type=flush source=memcached
memcached_calls>Memcached::get 1 key=k query_type=get source=memcached
memcached_calls>Memcached::getMulti 1 query_type=getMulti source=memcached
memcached_calls>Memcached::increment 1 key=k2 query_type=increment source=memcached
memcached_calls>Memcached::replace 1 key=k2 query_type=replace source=memcached
memcached_calls>Memcached::set 1 key=k query_type=set source=memcached
memcached_calls>Memcached::setMulti 1 query_type=setMulti source=memcached
redis_calls>Redis::decr 1 key=n query_type=decr source=redis
redis_calls>Redis::del 1 key=user:1 query_type=del source=redis
redis_calls>Redis::exists 1 key=z query_type=exists source=redis
redis_calls>Redis::expire 1 key=z query_type=expire source=redis
redis_calls>Redis::get 1 key=42 query_type=get source=redis
redis_calls>Redis::get 1 key=user:1 query_type=get source=redis
redis_calls>Redis::hDel 1 field=field key=h query_type=hDel source=redis
redis_calls>Redis::hGet 1 field=field key=h query_type=hGet source=redis
redis_calls>Redis::hGetAll 1 key=h query_type=hGetAll source=redis
redis_calls>Redis::hSet 1 field=field key=h query_type=hSet source=redis
redis_calls>Redis::incr 1 key=n query_type=incr source=redis
redis_calls>Redis::lPop 1 key=list query_type=lPop source=redis
redis_calls>Redis::lPush 2 key=list query_type=lPush source=redis
redis_calls>Redis::rPop 1 key=list query_type=rPop source=redis
redis_calls>Redis::rPush 1 key=list query_type=rPush source=redis
redis_calls>Redis::sAdd 1 key=set query_type=sAdd source=redis
redis_calls>Redis::sMembers 1 key=set query_type=sMembers source=redis
redis_calls>Redis::set 1 key=user:1 query_type=set source=redis
redis_calls>Redis::setex 1 key=t query_type=setex source=redis
redis_calls>Redis::setnx 1 key=t2 query_type=setnx source=redis
redis_calls>Redis::zAdd 1 key=z query_type=zAdd source=redis
redis_calls>Redis::zRange 1 key=z query_type=zRange source=redis
redis_calls>Redis::zRangeByScore 1 key=z query_type=zRangeByScore source=redis
