// Hash table with open addressing and quadratic probing, in Rust: the
// dialogue exactly, on the bytes of the input.
use std::io::{self, Read, Write};
use std::process::exit;

fn fold(word: &[u8]) -> u32 {
    let mut sum: u32 = 0;
    for (i, &byte) in word.iter().enumerate() {
        let val = byte as i8 as i32 as u32;
        sum = sum.wrapping_add(val << (8 * (i % 4)));
    }
    sum
}

fn quadratic_probing(out: &mut impl Write, collisions: i32, m: i32) -> i32 {
    out.write_all(b"probing after collision... \n").unwrap();
    (collisions * collisions + collisions) / 2 % m
}

// As C++ writes a float: six significant digits, trailing zeros dropped.
fn load(f: f32) -> String {
    let shown = format!("{:.5e}", f as f64);
    let (digits, power) = shown.split_once('e').unwrap();
    let exponent: i32 = power.parse().unwrap();
    let strip = |text: String| {
        if text.contains('.') {
            text.trim_end_matches('0').trim_end_matches('.').to_string()
        } else {
            text
        }
    };
    if exponent < -4 || exponent >= 6 {
        let sign = if exponent < 0 { '-' } else { '+' };
        return format!("{}e{}{:02}", strip(digits.to_string()), sign, exponent.abs());
    }
    strip(format!("{:.*}", (5 - exponent) as usize, f as f64))
}

fn main() {
    let mut input = Vec::new();
    io::stdin().read_to_end(&mut input).unwrap();
    let words: Vec<&[u8]> = input
        .split(|b| b.is_ascii_whitespace() || *b == 0x0b)
        .filter(|w| !w.is_empty())
        .collect();
    let stdout = io::stdout();
    let mut out = io::BufWriter::new(stdout.lock());
    out.write_all(b"Hash Table - Quadratdic (Practice - solved)\n").unwrap();
    out.write_all(b"Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, 32, etc.): ")
        .unwrap();
    let m: i32 = match words.first().and_then(|w| std::str::from_utf8(w).ok()?.parse().ok()) {
        Some(m) if m > 0 => m,
        _ => {
            out.flush().unwrap();
            exit(1);
        }
    };
    writeln!(out, "Your hash function will create values from zero to {}", m - 1).unwrap();
    let mut keys: Vec<Option<&[u8]>> = vec![None; m as usize];
    let mut used: f32 = 0.0;
    for &word in &words[1..] {
        out.write_all(b"\nEnter a key word to insert: ").unwrap();
        let home = (fold(word) % m as u32) as i32;
        writeln!(out, "Your key word hashed to {}", home).unwrap();
        let mut slot = home;
        if let Some(held) = keys[home as usize] {
            out.write_all(b"COLLISION - ").unwrap();
            out.write_all(word).unwrap();
            out.write_all(b" collides with ").unwrap();
            out.write_all(held).unwrap();
            out.write_all(b"\n").unwrap();
            let mut collisions = 1;
            while keys[slot as usize].is_some() {
                slot = (home + quadratic_probing(&mut out, collisions, m)) % m;
                collisions += 1;
                if collisions == 10000 {
                    out.flush().unwrap();
                    eprintln!("Abort infinite loop in hash table");
                    exit(1);
                }
            }
        }
        keys[slot as usize] = Some(word);
        used += 1.0;
        for key in &keys {
            if let Some(key) = key {
                out.write_all(key).unwrap();
            }
            out.write_all(b", ").unwrap();
        }
        writeln!(out, "\nTable load factor = {}", load(used / m as f32)).unwrap();
    }
    out.write_all(b"\nEnter a key word to insert: \n").unwrap();
    out.flush().unwrap();
}
