# Data shapes at the edges of what the fits accept, for lcfit() (no
# covariates) and lcph() (x a matrix). Each shape(seed) gives
# list(shape, left, right, weights, x, support) with right = Inf for
# right-censored rows and left = -Inf for left-censored ones.

shape_base_times <- function(n) {
  switch(sample(3, 1), rweibull(n, runif(1, 0.7, 3), 1), rexp(n), rlnorm(n, 0, 0.5))
}

# censor times t: a fraction of rows right-censored, left-censored or
# interval-censored around their time
shape_censor <- function(t, right = 0, left = 0, interval = 0) {
  n <- length(t); u <- runif(n)
  l <- r <- t
  ir <- u < right; il <- u >= right & u < right + left
  ii <- u >= right + left & u < right + left + interval
  gap <- diff(range(t)); if (gap == 0) gap <- abs(t[1]) + 1
  c0 <- t * runif(n, 0.3, 1)
  l[ir] <- pmin(c0[ir], t[ir]); r[ir] <- Inf
  l[il] <- -Inf; r[il] <- t[il] + runif(sum(il)) * 0.3 * gap
  a <- pmax(t[ii] - runif(sum(ii)) * 0.3 * gap, t[ii] * 0.01)
  l[ii] <- a; r[ii] <- a + runif(sum(ii), 0.05, 0.5) * gap
  list(left = l, right = r)
}

shape_names <- c("scale_tiny", "scale_huge", "shift_1e9", "heavy_ties", "single_time",
                 "weights_span", "tiny_n", "mostly_right", "all_interval_wide",
                 "left_only", "all_overlap", "many_cov", "collinear", "binary_one_case",
                 "cov_scales")

shape_case <- function(seed, shape = NULL) {
  set.seed(seed)
  if (is.null(shape)) shape <- sample(shape_names, 1)
  n <- sample(c(8, 20, 50, 150), 1)
  t <- shape_base_times(n)
  cens <- sample(c("exact", "right", "interval", "mixed"), 1)
  censor <- function(t) switch(cens, exact = list(left = t, right = t),
                               right = shape_censor(t, right = 0.4),
                               interval = shape_censor(t, interval = 1),
                               mixed = shape_censor(t, right = 0.3, left = 0.1, interval = 0.3))
  w <- rep(1, n)
  p <- if (shape %in% c("many_cov", "collinear", "binary_one_case", "cov_scales")) -1 else
    sample(c(0, 0, 1, 2), 1)
  positive <- TRUE
  if (shape == "scale_tiny") { t <- t * 1e-8; lr <- censor(t) }
  else if (shape == "scale_huge") { t <- t * 1e8; lr <- censor(t) }
  else if (shape == "shift_1e9") { t <- t + 1e9; lr <- censor(t) }
  else if (shape == "heavy_ties") { t <- round(t * sample(c(1, 2, 4), 1)) / 2 + 0.5; lr <- censor(t) }
  else if (shape == "single_time") {
    t[] <- round(t[1], 3) + 0.001; lr <- list(left = t, right = t)
    w <- runif(n, 0.5, 5)
    k <- sample(0:2, 1)  # a few censored rows around the time
    if (k) { lr$left[seq_len(k)] <- t[1] / 2; lr$right[seq_len(k)] <- Inf }
  }
  else if (shape == "weights_span") {
    lr <- censor(t); w <- 10^runif(n, -6, 6)
    w[sample(n, max(1, n %/% 5))] <- 0
  }
  else if (shape == "tiny_n") {
    n <- sample(1:5, 1); t <- t[seq_len(n)]; w <- w[seq_len(n)]; lr <- censor(t)
  }
  else if (shape == "mostly_right") {
    f <- sample(c(0.9, 0.97, 0.99), 1)
    lr <- shape_censor(t, right = f)
  }
  else if (shape == "all_interval_wide") {
    lr <- list(left = t * runif(n, 0, 0.2), right = t * runif(n, 3, 10))
  }
  else if (shape == "left_only") {
    lr <- list(left = rep(-Inf, n), right = t)
    if (runif(1) < 0.5) { ex <- sample(n, 1); lr$left[ex] <- t[ex] }
  }
  else if (shape == "all_overlap") {
    m <- median(t)
    lr <- list(left = m - runif(n) * m, right = m + runif(n) * m)
  }
  else lr <- censor(t)
  if (p == -1) {
    p <- switch(shape, many_cov = sample(10:20, 1), collinear = 2, binary_one_case = 1, cov_scales = 2)
    if (shape == "many_cov") { n <- max(n, 60); t <- shape_base_times(n); lr <- censor(t) ; w <- rep(1, n) }
  }
  n <- length(lr$left)
  x <- matrix(0, n, p)
  if (p > 0) {
    for (j in seq_len(p)) x[, j] <- if (runif(1) < 0.3) rbinom(n, 1, 0.5) else rnorm(n)
    if (shape == "collinear") x[, 2] <- x[, 1] + rnorm(n) * 10^-sample(4:9, 1)
    if (shape == "binary_one_case") x[, 1] <- as.numeric(seq_len(n) == sample(n, 1))
    if (shape == "cov_scales") x <- x * 10^sample(c(-6, 6, -3, 3), p, TRUE)
    # lcph has no observation weights and fits times on (0, Inf)
    w <- rep(1, n)
    fin <- c(lr$left[is.finite(lr$left)], lr$right[is.finite(lr$right)])
    if (any(fin <= 0)) stop("PH shape with times <= 0")
  }
  support <- NULL
  list(shape = shape, cens = cens, left = as.double(lr$left), right = as.double(lr$right),
       weights = as.double(w), x = x, support = support, seed = seed)
}

# The Surv response of a case (interval2: NA for open ends)
shape_surv <- function(a) {
  survival::Surv(ifelse(is.finite(a$left), a$left, NA_real_), ifelse(is.finite(a$right), a$right, NA_real_),
                 type = "interval2")
}
