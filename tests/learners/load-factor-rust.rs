// A learner's hash table in Rust. The counter and the load factor are f32,
// written by Display: 0.33333334, and 1 for a full table.
use std::io::{self, Read, Write};

fn my_hash(word: &str, m: i32) -> i32 {
    let mut sum: u32 = 0;
    for (i, byte) in word.bytes().enumerate() {
        let val = byte as i8 as i32 as u32;
        sum = sum.wrapping_add(val << (8 * (i % 4)));
    }
    (sum % m as u32) as i32
}

fn quadratic_probing(collisions: i32, m: i32) -> i32 {
    println!("probing after collision... ");
    (collisions * collisions + collisions) / 2 % m
}

fn print_keys(keys: &[String]) {
    let line: String = keys.iter().map(|key| format!("{}, ", key)).collect();
    println!("{}", line);
}

fn main() {
    let mut input = String::new();
    io::stdin().read_to_string(&mut input).unwrap();
    let mut words = input.split_whitespace();
    println!("Hash Table - Quadratdic (Practice - solved)");
    print!("Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, 32, etc.): ");
    let m: i32 = words.next().unwrap().parse().unwrap();
    println!("Your hash function will create values from zero to {}", m - 1);
    let mut keys = vec![String::new(); m as usize];
    let mut buckets_used: f32 = 0.0;
    for my_word in words {
        print!("\nEnter a key word to insert: ");
        let bucket_id = my_hash(my_word, m);
        println!("Your key word hashed to {}", bucket_id);
        let mut new_bucket_id = bucket_id;
        if !keys[bucket_id as usize].is_empty() {
            println!("COLLISION - {} collides with {}", my_word, keys[bucket_id as usize]);
            let mut collisions = 1;
            while !keys[new_bucket_id as usize].is_empty() {
                new_bucket_id = (bucket_id + quadratic_probing(collisions, m)) % m;
                collisions += 1;
                if collisions == 10000 {
                    eprintln!("Abort infinite loop in hash table");
                    io::stdout().flush().unwrap();
                    std::process::exit(1);
                }
            }
        }
        keys[new_bucket_id as usize] = my_word.to_string();
        buckets_used += 1.0;
        print_keys(&keys);
        println!("Table load factor = {}", buckets_used / m as f32);
    }
    println!("\nEnter a key word to insert: ");
}
