// SPDX-License-Identifier: MIT
// A Go client as Go's programs are: http.ProxyFromEnvironment decides,
// and each URL's answer is printed, its first word a line ("none" when
// there is none).
package main

import (
	"fmt"
	"io"
	"net/http"
	"os"
	"strings"
	"time"
)

func main() {
	client := &http.Client{Timeout: 20 * time.Second, Transport: &http.Transport{Proxy: http.ProxyFromEnvironment}}
	for _, u := range os.Args[1:] {
		r, err := client.Get(u)
		if err != nil {
			fmt.Println("none")
			continue
		}
		b, _ := io.ReadAll(r.Body)
		r.Body.Close()
		f := strings.Fields(string(b))
		if len(f) == 0 {
			fmt.Println("none")
		} else {
			fmt.Println(f[0])
		}
	}
}
