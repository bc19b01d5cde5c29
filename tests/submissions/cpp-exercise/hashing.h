/*
 * Maps a string to a table slot and steps past collisions.
 */
#ifndef HASHING_H
#define HASHING_H

#include <string>

unsigned int fold(const std::string& s);
int myHash(const std::string& s, int n);
int quadraticProbing(int collisions, int M);

#endif
