import asyncio


async def total():
    t = 0
    for i in range(3000000):
        t = t + i % 7
    return t


print(asyncio.run(total()))
